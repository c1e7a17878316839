/* Test plug-in whose registration waits while the file that AU_PLUGIN_HOLD names exists: it
   holds the update in its install phase until the test kills the process (or removes the
   file). Appends "waiting" to the file that AU_PLUGIN_MARK names first, so a test knows the
   install has reached it, and "registered" once it lets go. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void mark(const char* text) {
    const char* path = getenv("AU_PLUGIN_MARK");
    if (path != NULL) {
        FILE* file = fopen(path, "ab");
        if (file != NULL) {
            fputs(text, file);
            fclose(file);
        }
    }
}

unsigned char plugin_init(void) {
    const char* hold = getenv("AU_PLUGIN_HOLD");
    mark("waiting\n");
    while (hold != NULL && access(hold, F_OK) == 0) {
        sleep(1);
    }
    mark("registered\n");
    return 1;
}
