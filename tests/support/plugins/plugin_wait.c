/* Test plug-in whose registration never ends: it holds the update in its install phase until
   the process is killed. Leaves the file that AU_PLUGIN_MARK names first, so a test knows the
   install has reached it. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

unsigned char plugin_init(void) {
    const char* mark = getenv("AU_PLUGIN_MARK");
    if (mark != NULL) {
        FILE* file = fopen(mark, "ab");
        if (file != NULL) {
            fputs("waiting\n", file);
            fclose(file);
        }
    }
    for (;;) {
        sleep(1);
    }
    return 1;
}
