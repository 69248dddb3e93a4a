# exFAT reader: a whole volume image from the fuzzer's bytes: its boot region decoded by the platform
# (free space, label) and by the reader, and every directory walked by the basic scan. Seeds: the first
# sectors of a small mkfs.exfat/exfat-fuse volume; the replay also runs the exFAT fixture images whole.
zantro_fuzz_target(exfat LIBS zantro_scan
    CORPUS ${CMAKE_BINARY_DIR}/fixtures/exfat_512.img)
