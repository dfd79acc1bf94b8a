/* Names of the stand-in feature-flag service on the bus, shared by the
 * service and its client helpers. */
#pragma once

/* What the device's service offers. */
#define FFS_BUS_NAME "com.dornik.FeatureFlagService1"
#define FFS_OBJECT_PATH "/com/dornik/FeatureFlagService1"
#define FFS_INTERFACE "com.dornik.FeatureFlagService1"
#define FFS_METHOD_GET "Get"
#define FFS_SIGNAL_FEATURES_SET "FeaturesSet"

/* Our own control interface on the same object, for tests and tools. */
#define FFS_TESTING_INTERFACE "com.dornik.FeatureFlagService1.Testing"

/* Error names of the stand-in. */
#define FFS_ERROR_INJECTED "com.dornik.FeatureFlagService1.Testing.Error.Injected"
#define FFS_ERROR_INVALID_MODE "com.dornik.FeatureFlagService1.Testing.Error.InvalidMode"
