# The https library and its tests.
