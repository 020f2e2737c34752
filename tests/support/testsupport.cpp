// Shared fixtures of the test suites live beside this file.
