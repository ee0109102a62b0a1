// A program that does nothing, whose manifest (ElevatedGame.rc) asks for administrator rights: the
// Windows tests read its execution level as the game's view reads a game's.
int main() { return 0; }
