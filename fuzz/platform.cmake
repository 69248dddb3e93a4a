# Platform layer: partition tables, boot sectors and the free-space and label queries behind them.
# The replay runs the partitioned fixture disks and cut seeds.
zantro_fuzz_target(platform LIBS zantro_platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/platform)
