# Picture-decoding layer: every type, the type byte first. Seeds: the fixture pictures of
# tests/fixtures/build_imaging.sh under 6 KB, each behind its type byte (make_imaging_corpus.sh).
zantro_fuzz_target(imaging LIBS zantro_imaging)
