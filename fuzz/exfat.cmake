# exFAT reader: a whole volume image from the fuzzer's bytes: its boot region decoded by the platform
# (free space, label) and by the reader, and every directory walked by the basic scan. Seeds: the first
# sectors of a small mkfs.exfat/exfat-fuse volume, and of the volumes that once brought the reader
# down (a boot region claiming clusters past the device, nested hostile deleted folders, a deleted set
# past a shrunk folder's end, a lost bitmap); the replay also runs those fixture images whole.
zantro_fuzz_target(exfat LIBS zantro_scan
    CORPUS ${CMAKE_BINARY_DIR}/fixtures/exfat_512.img
           ${CMAKE_BINARY_DIR}/fixtures/exfat_claims.img
           ${CMAKE_BINARY_DIR}/fixtures/exfat_nested.img
           ${CMAKE_BINARY_DIR}/fixtures/exfat_shrunk.img
           ${CMAKE_BINARY_DIR}/fixtures/exfat_nobitmap.img)
