/* Test plug-in that fills the disk: writes to the file that AU_PLUGIN_FILL names until a write
   fails, then registers. What the updater writes after it finds no room. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

unsigned char plugin_init(void) {
    const char* path = getenv("AU_PLUGIN_FILL");
    if (path != NULL) {
        FILE* file = fopen(path, "wb");
        if (file != NULL) {
            static char block[4096];
            memset(block, 'f', sizeof block);
            while (fwrite(block, 1, sizeof block, file) == sizeof block && fflush(file) == 0) {
            }
            /* The last partial block: fill what is left byte by byte. */
            while (fputc('f', file) != EOF && fflush(file) == 0) {
            }
            fclose(file);
        }
    }
    return 1;
}
