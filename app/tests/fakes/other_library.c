/* A shared library that is not the Engine library: none of its functions. */
int checksum_block(const unsigned char* data, int length) {
    int sum = 0;
    for (int i = 0; i < length; ++i) sum += data[i];
    return sum;
}
