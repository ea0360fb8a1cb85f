/*
 * Passes the arguments and the commands' module location to app::launch, which never returns.
 */
#include "app/launch.hpp"
#include "process/standard_streams.hpp"

QM_STANDARD_STREAMS_FIRST

int main(int argc, char** argv) {
  app::launch(argc, argv, QM_COMMANDS_MODULE);
}
