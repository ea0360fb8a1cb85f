#include "app/async_main.hpp"
#include "app/entry.hpp"

int main(int argc, char** argv) {
  return app::process_main(argc, argv, &app::async_main);
}
