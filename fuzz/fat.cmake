# FAT reader: a whole volume image from the fuzzer's bytes, opened through the drive catalogue and
# walked to the end of every directory. Seeds: the first sectors of small mkfs.fat/mtools volumes;
# the replay also runs the FAT12 fixture images whole.
zantro_fuzz_target(fat LIBS zantro_fat
    CORPUS ${CMAKE_BINARY_DIR}/fixtures/fat12.img ${CMAKE_BINARY_DIR}/fixtures/fat12_walk.img)
