#include "app/async_main.hpp"
#include "server/entry.hpp"

int main(int argc, char** argv) {
  return server::process_main(argc, argv, &app::async_main);
}
