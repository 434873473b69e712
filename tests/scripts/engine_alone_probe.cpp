// A program that links one engine's library and nothing else, each library its link line
// names kept as needed: what it loads is what the engine brings to any program.
int main() { return 0; }
