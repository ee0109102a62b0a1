// Writes a synthetic game folder to try the program on: make_sample_game [FOLDER]
// Without FOLDER it writes the folder sample-game beside itself, so that a double-click on it in
// the test bundle gives a tester a game folder to choose.
#include <exception>
#include <iostream>
#include <string>

#include "os/Os.h"
#include "sample/SampleGame.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: make_sample_game [FOLDER]\n";
    return 2;
  }
  try {
    std::string folder;
    if (argc == 2) {
      folder = argv[1];
    } else {
      const std::string self = os::ExecutablePath();
      folder = self.substr(0, self.find_last_of("\\/") + 1) + "sample-game";
    }
    sample::WriteSampleGame(folder);
    std::cout << "Sample game folder written to " << folder << "\n";
  } catch (const std::exception& e) {
    std::cerr << "make_sample_game: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
