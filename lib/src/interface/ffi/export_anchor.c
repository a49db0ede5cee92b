/* The shared library is its static core linked whole; this file only gives the target a source. */
