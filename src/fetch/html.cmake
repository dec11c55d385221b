# HTML reading of the page reader: character-set decoding of text bodies,
# HTML to Markdown, publication-date evidence and page metadata, and the
# single-parse entry point the pipeline calls.
quorvel_library(fetch_html
  SOURCES markdown.cpp dates.cpp metadata.cpp read_html.cpp decode_text.cpp
  DEPS q_html q_charset q_mime q_url q_dateutil q_json q_unicode q_base
       PkgConfig::RE2 nlohmann_json::nlohmann_json)

quorvel_test(fetch_markdown_test SOURCES markdown_test.cpp DEPS q_fetch_html LABELS concurrent)
quorvel_test(fetch_metadata_test SOURCES metadata_test.cpp DEPS q_fetch_html)
quorvel_test(fetch_read_html_test SOURCES read_html_test.cpp decode_text_test.cpp DEPS q_fetch_html)

if(QUORVEL_FUZZ)
  target_compile_options(q_fetch_html PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
quorvel_fuzz_target(html_markdown SOURCES markdown_fuzz.cpp DEPS q_fetch_html)
quorvel_fuzz_target(html_metadata SOURCES metadata_fuzz.cpp DEPS q_fetch_html)
