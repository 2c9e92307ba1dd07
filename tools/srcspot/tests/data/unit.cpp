// Fixture for the relocatable object and the archive: the first function starts at offset 0.
extern "C" int unit_first(int x) { // unit_first starts here
    return x + 1;
}

extern "C" int unit_second(int x) {
    return unit_first(x) * 2;
}
