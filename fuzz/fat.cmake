# FAT reader: a whole volume image from the fuzzer's bytes, opened through the drive catalogue and
# walked to the end of every directory. Seeds: the first sectors of small mkfs.fat/mtools volumes,
# one claiming 0xFFFFFFFF sectors and one whose folders are shared by two paths at every level; the
# replay also runs the FAT12 fixture images whole, the shared-folder one included.
zantro_fuzz_target(fat LIBS zantro_fat
    CORPUS ${CMAKE_BINARY_DIR}/fixtures/fat12.img ${CMAKE_BINARY_DIR}/fixtures/fat12_walk.img
           ${CMAKE_BINARY_DIR}/fixtures/damaged_fat_shared.img)
