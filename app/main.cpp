// Plexo: one GUI process with one UI thread. Arguments are ignored.
#include "app/main_loop.h"

int main() { return app::runApplication(); }
