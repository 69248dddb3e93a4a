# FAT reader: a whole volume image from the fuzzer's bytes, opened through the drive catalogue and
# walked to the end of every directory, with the clusters of every deleted file chosen and the
# trailing long-name pieces of every directory block carried into it. Seeds: the first sectors of
# small mkfs.fat/mtools volumes, one claiming 0xFFFFFFFF sectors and one whose folders are shared by
# two paths at every level; the replay also runs the FAT12 fixture images whole, the shared-folder one
# included, and the volume whose long names straddle lost directory blocks.
zantro_fuzz_target(fat LIBS zantro_fat zantro_content
    CORPUS ${CMAKE_BINARY_DIR}/fixtures/fat12.img ${CMAKE_BINARY_DIR}/fixtures/fat12_walk.img
           ${CMAKE_BINARY_DIR}/fixtures/damaged_fat_shared.img ${CMAKE_BINARY_DIR}/fixtures/fatruns_names.img)
