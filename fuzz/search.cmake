# Search matchers: wildcard patterns against names, Boyer–Moore against a naive search, the hex
# layout. Seeds: small pattern/text pairs.
zantro_fuzz_target(search LIBS zantro_inspect)
