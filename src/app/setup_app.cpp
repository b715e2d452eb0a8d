#include "app/run.hpp"

namespace zelvic::app {

// The scheme registration belongs to the deep-link plugin; until it lands there is nothing to do.
void setup_app(platform::Host&) {}

}  // namespace zelvic::app
