#pragma once
// The project server's route table. It lives here, above every server
// library, because its handlers come from several of them (the project
// server's own, live editing's WebSocket, the exports) and each of those
// builds on the project server's state and request types.

#include "server/project_server/project_routes.hpp"

namespace app {

// Adds every route, in registration order.
void add_project_routes(server::ProjectRoutes& routes);

}  // namespace app
