/* The groups of api_tests, each a ctest test of its own. */
#ifndef API_TESTS_H
#define API_TESTS_H

void test_status_texts(void);
void test_arguments(void);
void test_fixtures(void);
void test_stored_texts(void);
void test_sources(void);
void test_end_and_rewind(void);
void test_foreign_members(void);
void test_buffers(void);
void test_write_callback(void);
void test_read_callbacks(void);
void test_open_failures(void);
void test_extract_oracle(void);
void test_salvage(void);

#endif
