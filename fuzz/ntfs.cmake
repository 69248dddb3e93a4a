# NTFS reader: one MFT record (fix-ups, attribute walks, run lists, attribute list, file name) and
# LZNT1 compression units. Seeds: records and compressed units cut from mkntfs/ntfs-3g images, and a
# deleted file's record whose runs claim 119 million clusters for 8 KB of data.
zantro_fuzz_target(ntfs_record LIBS zantro_ntfs)
zantro_fuzz_target(ntfs_lznt1 LIBS zantro_ntfs)
