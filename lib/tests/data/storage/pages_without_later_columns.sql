-- A crawl file from before pages carried their session, redirect target, links and segment.
CREATE TABLE crawl_metadata (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    crawl_session_id TEXT NOT NULL UNIQUE,
    start_url TEXT NOT NULL,
    start_time TEXT NOT NULL,
    end_time TEXT,
    total_pages INTEGER DEFAULT 0,
    app_version TEXT NOT NULL,
    crawl_config TEXT NOT NULL
);
CREATE TABLE pages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    url TEXT NOT NULL,
    html_content TEXT NOT NULL,
    request_headers TEXT NOT NULL,
    response_headers TEXT NOT NULL,
    status_code INTEGER NOT NULL,
    crawl_timestamp TEXT NOT NULL,
    crawl_config TEXT NOT NULL,
    app_version TEXT NOT NULL
);
INSERT INTO pages (url, html_content, request_headers, response_headers, status_code, crawl_timestamp,
                   crawl_config, app_version)
VALUES ('https://old.example/', '<title>Old</title>', '{}', '{}', 200, '2024-01-01T00:00:00+00:00', '{}', '1.0');
