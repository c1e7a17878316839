/* Test plug-in that registers: appends "registered" to the file that AU_PLUGIN_MARK names. */
#include <stdio.h>
#include <stdlib.h>

unsigned char plugin_init(void) {
    const char* mark = getenv("AU_PLUGIN_MARK");
    if (mark != NULL) {
        FILE* file = fopen(mark, "ab");
        if (file != NULL) {
            fputs("registered\n", file);
            fclose(file);
        }
    }
    return 1;
}
