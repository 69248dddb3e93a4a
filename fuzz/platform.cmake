# Platform layer: partition tables, boot sectors and the free-space and label queries behind them.
# The replay runs the partitioned fixture disks and cut seeds, among them FAT and NTFS boot sectors
# that claim far more sectors than their image holds.
zantro_fuzz_target(platform LIBS zantro_platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/platform)
