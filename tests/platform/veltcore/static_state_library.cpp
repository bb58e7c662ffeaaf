// Counts calls in static storage: each loaded copy must count on its own.
extern "C" int bump_counter() {
    static int counter = 0;
    return ++counter;
}
