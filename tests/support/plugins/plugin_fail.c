/* Test plug-in whose registration fails: plugin_init returns 0. */
unsigned char plugin_init(void) {
    return 0;
}
