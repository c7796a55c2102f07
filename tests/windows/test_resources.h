// Resource numbers of the test executable, shared by its .rc and its tests.
#pragma once

#define TEST_PNG_ICON 101
#define TEST_BMP32_ICON 102
#define TEST_BMP24_ICON 103
#define TEST_MONO_ICON 104
#define TEST_ALPHA_PIXELS 201
#define TEST_MASK_PIXELS 202
#define TEST_PROGRAM_PIXELS 203
