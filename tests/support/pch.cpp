// Carries the precompiled headers that every test executable reuses; it is
// built, never run.
int main() { return 0; }
