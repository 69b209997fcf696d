/* Stand-in browser for the launch measure. It ends at once and is linked statically, so
   starting it costs as little as a start can: whatever launch_browser adds shows plainly. */
int main(void) {
    return 0;
}
