# Tests of the embedded assets and the package version.
