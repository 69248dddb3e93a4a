# Content filters: the whole set (the 22 and the types added later) over random units (sizes 512 and
# 4096, unread units, settings from the input). Seeds: heads of real files from the filter fixtures, a few KiB each.
zantro_fuzz_target(filters LIBS zantro_filters)
