# PDF text and excerpt selection.
find_package(ZLIB REQUIRED)  # only to make decompression bombs in tests

quorvel_library(fetch_text SOURCES select.cpp pdf_text.cpp
    DEPS q_textutil q_pdf q_unicode q_base)

quorvel_test(fetch_select_test SOURCES select_test.cpp DEPS q_fetch_text)
quorvel_test(fetch_pdf_text_test SOURCES pdf_text_test.cpp
    DEPS q_fetch_text ZLIB::ZLIB nlohmann_json::nlohmann_json LABELS concurrent)
add_dependencies(fetch_pdf_text_test quorvel-pdf-reader)

quorvel_fuzz_target(select_content SOURCES select_fuzz.cpp DEPS q_fetch_text)
