# exFAT reader: a whole volume image from the fuzzer's bytes: its boot region decoded by the platform
# (free space, label) and by the reader, and every directory walked by the basic scan. Seeds: the first
# sectors of a small mkfs.exfat/exfat-fuse volume, and of the volumes that once brought the reader
# down (a boot region claiming clusters past the device, nested hostile deleted folders, a deleted set
# past a shrunk folder's end, a lost bitmap); the replay also runs those fixture images whole.
# The images come from the fixture folder, which a sanitizer build shares with the first build.
if(DEFINED ZANTRO_FIXTURE_DIR)
    set(exfat_images ${ZANTRO_FIXTURE_DIR})
else()
    set(exfat_images ${CMAKE_BINARY_DIR}/fixtures)
endif()
zantro_fuzz_target(exfat LIBS zantro_scan zantro_content
    CORPUS ${exfat_images}/exfat_512.img ${exfat_images}/exfat_claims.img ${exfat_images}/exfat_nested.img
           ${exfat_images}/exfat_shrunk.img ${exfat_images}/exfat_nobitmap.img)
