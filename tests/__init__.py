"""The project's test helpers, imported as the package tests."""
