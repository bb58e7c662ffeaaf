// LumenraPublish: publishes a rendered publication that the host hands over through the
// shared block. It reads no arguments; see publisher_program.h.
#include "program/publisher_program.h"

int main() {
    return run_publisher();
}
