// korvel: the directory program. Until the application's procedures are in
// place the program starts and ends normally.
int main() { return 0; }
