# The clipboard as another Wayland client reads it (wl-paste from wl-clipboard), with the share
# popover worked by keys pressed through this program's own compositor.
set(VANTREL_TEST_LABEL wayland)
