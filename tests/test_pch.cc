// The compile unit that builds the tests' shared precompiled header.
