/* Test library without the plug-in entry point. */
int plugin_version(void) {
    return 1;
}
