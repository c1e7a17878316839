// The build's update servers, alone in a source of their own: a test program may define
// updateServerHost() itself to reach other servers (its definition is found first).
#include "update/config_thread.h"

const char* updateServerHost() {
    return UPDATE_SERVER_HOST;
}
