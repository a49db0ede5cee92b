/*
 * A host process that crawls one site through the C interface and nothing else, for tests that
 * end it from outside (kill -9) in the middle of the crawl.
 *
 *   crawl_process <start_url> <db_path>
 */
#include <stdio.h>

#include "quillmark.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: crawl_process <start_url> <db_path>\n");
        return 2;
    }
    CrawlConfig* config = crawl_config_new(argv[1]);
    if (config == NULL) return 1;
    crawl_config_set_db_path(config, argv[2]);
    crawl_config_set_rate_limit(config, 0);
    crawl_config_set_concurrent_requests(config, 2);
    crawl(config);
    crawl_free(config);
    return 0;
}
