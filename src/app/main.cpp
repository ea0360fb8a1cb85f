#include "app/launch.hpp"

int main(int argc, char** argv) {
  app::launch(argc, argv, QM_COMMANDS_MODULE);
}
