-- A page-vector table from before vectors were kept per session: the URL alone is unique, and
-- the word count is missing.
CREATE TABLE page_vectors (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    url TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    vector TEXT NOT NULL,
    crawl_session_id TEXT,
    ngrams_2 TEXT NOT NULL,
    ngrams_3 TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_page_vectors_url ON page_vectors(url);
INSERT INTO page_vectors (url, title, vector, crawl_session_id, ngrams_2, ngrams_3, created_at)
VALUES ('https://old.example/', 'Old', '[0.5,0.25]', 'old-session', '{"old page":1}', '{}',
        '2024-01-01T00:00:00+00:00');
