// The baseline image: startup code, newlib-nano and a main that does nothing.

int main() { return 0; }
