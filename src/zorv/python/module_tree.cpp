// The module tree of `zorv`: which classes each module lists, in addition
// order. Classes reach these lists by name (ZORV_PY_CLASS in their py_*.cpp);
// a name whose class is not linked into this build is skipped.
#include "zorv/python/module_tree.h"

namespace zorv::py {

// Top level: 190 class additions (ZORVHealthSummary and ZORVTrafficManager twice),
// followed by the fourteen submodules.
const std::vector<std::string_view>& top_level_classes() {
  // Built on the first call and kept, since a local static is initialized once even when threads
  // race; if building the vector throws, the next call tries again. The views point at string
  // literals, so they own nothing and cannot dangle. A name here is only a lookup key: cells_of
  // passes it to find_listed_class, and the text Python sees comes from cell->name(). A misspelt
  // entry therefore raises no error, its class is just absent. Keep the comma after each name,
  // because adjacent literals join into one and both names would be lost the same way.
  static const std::vector<std::string_view> names = {
    "ZORVAppBuilder", "ZORVAppRuntime", "ZORVConfig", "ZORVConfigManager", "ZORVError",
    "ZORVServiceContext", "ZORVPythonModule", "ZORVPythonModuleAdapter", "ZORVPythonServiceModule",
    "ZORVPythonAsyncServiceModule", "ZORVLogger", "ZORVLogConfig", "ZORVLogLevel", "ZORVFileSystem",
    "ZORVHookBus", "ZORVHookEvent", "ZORVHookKind", "ZORVModulePhase", "ZORVLockError", "ZORVHealthStatus",
    "ZORVHealthCheckResult", "ZORVHealthCheckConfig", "ZORVHealthReport", "ZORVHealthCheckType",
    "ZORVHealthSummary", "ZORVTrafficManager", "ZORVLifecycleObserver", "ZORVLogAnalyticsModule",
    "ZORVCacheModule", "ZORVCacheManager", "ZORVCacheConfig", "ZORVCacheBackendType", "ZORVCachePolicy",
    "ZORVCacheStats", "ZORVCachedValue", "ZORVCacheEvent", "ZORVQueueModule", "ZORVQueueConfig",
    "ZORVQueueManager", "ZORVQueueMessage", "ZORVQueueStats", "ZORVQueueBackendType", "ZORVRetryPolicy",
    "ZORVDeadLetterConfig", "ZORVGateway", "ZORVGatewayConfig", "ZORVRouter", "ZORVRoute",
    "ZORVRateLimiter", "ZORVRateLimitConfig", "ZORVRateLimitStats", "ZORVSlidingWindowRateLimiter",
    "ZORVCircuitBreaker", "ZORVCircuitBreakerConfig", "ZORVCircuitBreakerState",
    "ZORVCircuitBreakerMetrics", "ZORVBackendServer", "ZORVLoadBalancerServerStats", "ZORVLoadBalancer",
    "ZORVLoadBalancerStrategy", "ZORVServiceMesh", "ZORVServiceMeshConfig", "ZORVServiceDiscovery",
    "ZORVServiceInstance", "ZORVServiceStatus", "ZORVServiceMeshStats", "ZORVServiceEndpoint",
    "ZORVServiceHealthStatus", "ZORVHealthChecker", "ZORVHealthSummary", "ZORVTrafficManager",
    "ZORVTrafficRoute", "ZORVMatchCriteria", "ZORVRouteAction", "ZORVWeightedDestination",
    "ZORVAuthModule", "ZORVAuthConfig", "ZORVJWTManager", "ZORVJWTClaims", "ZORVJWTValidationOptions",
    "ZORVSessionManager", "ZORVSession", "ZORVPermissionManager", "ZORVOAuthManager", "ZORVOAuthToken",
    "ZORVOAuthUserInfo", "ZORVOAuthProvider", "ZORVPermission", "ZORVRole", "ZORVJWTRevocationList",
    "ZORVRevokedTokenInfo", "ZORVObservabilityModule", "ZORVObservabilityConfig", "ZORVMetricsRegistry",
    "ZORVTracer", "ZORVMetricType", "ZORVMetricConfig", "ZORVMetricSample", "ZORVMetric",
    "ZORVObservabilityData", "ZORVSystemMetricsCollector", "ZORVSystemMetrics", "ZORVCPUMetrics",
    "ZORVMemoryMetrics", "ZORVDiskMetrics", "ZORVNetworkMetrics", "ZORVValidationError",
    "ZORVValidationResult", "ZORVValidationSeverity", "ZORVValidatorBuilder", "ZORVValidationRunner",
    "ZORVSanitizer", "ZORVSanitizationConfig", "ZORVSchemaValidator", "ZORVValidationModule",
    "ZORVProtocolManager", "ZORVProtocolType", "ZORVProtocolConfig", "ZORVProtocolStatus",
    "ZORVProtocolStats", "ZORVConnectionState", "ZORVConnectionStats", "ZORVProtocolHealth", "ZORVFrame",
    "ZORVFrameHeader", "ZORVFrameType", "ZORVConnectionInfo", "ZORVMessageFlags", "ZORVSecurityLevel",
    "ZORVFrameParser", "ZORVFrameBuilder", "ZORVDatabaseConfig", "DatabaseType", "SslMode", "ZORVDatabasePool", "ZORVDBRow",
    "ZORVDBResult", "ZORVPyORMRepository", "ZORVGrpcConfig", "ZORVGrpcStats", "ZORVGrpcServiceRegistryPy",
    "ZORVGrpcServerPy", "ZORVGrpcClientPy", "ZORVWSServerConfig", "ZORVWSEvent", "ZORVWSSessionInfo",
    "ZORVWSServerStats", "ZORVWSPythonHandler", "ZORVWSSessionManagerPy", "ZORVWSServerPy",
    "ZORVWSClientConfig", "ZORVWSClientStats", "ZORVWSClientPy", "ZORVModuleRPC", "ZORVModuleClient",
    "ZORVModuleEndpoint", "ZORVMethodCall", "ZORVMethodResponse", "ZORVDeviceControlModule", "ZORVDevice",
    "ZORVDeviceType", "ZORVDeviceStatus", "ZORVDeviceCapabilities", "ZORVDeviceHealthMetrics",
    "ZORVDeviceController", "ZORVDeviceConfig", "ZORVDeviceControlConfig", "ZORVDeviceSchedulingConfig",
    "ZORVNetworkDeviceInfo", "ZORVDiscoveryResult", "ZORVResourceRequest", "ZORVResourceAllocation",
    "ZORVRequestSlaClass", "ZORVResourceWeights", "ZORVAffinityRules", "ZORVResourcePoolStatus",
    "ZORVResourcePool", "ZORVResourcePoolConfig", "ZORVResourcePoolStatistics", "ZORVResourcePoolManager",
    "ZORVConnectionPoolStatistics", "ZORVResourceScheduler", "ZORVDeviceScheduler", "ZORVSchedulingPolicy",
    "ZORVAllocationRecord", "ZORVAllocationRequest", "ZORVAllocationStatistics",
    "ZORVDeviceTypeStatistics", "ZORVSchedulingRecommendation", "ZORVSchedulingRecommendationType",
    "ZORVDeviceDiscoveryEngine", "ZORVDatabaseMigration",
  };
  // The order above becomes the order of the top-level __all__, and a repeat keeps both of its
  // places there. list_classes still hands make_lazy one entry per cell, and make_lazy keeps only
  // the first place of a repeated name for ordering __dict__. ZORVHealthSummary, for example,
  // appears in __all__ after ZORVHealthCheckType and again after ZORVHealthChecker, but in
  // __dict__ it sits only at the first of these. Removing a repeat thus changes the length of
  // __all__ but not which attributes exist. The reference stays valid until static objects are
  // destroyed at exit, so callers need no copy.
  return names;
}

// The submodules in the order they are created and listed. init_zorv_module pairs them with their
// cells by position: lists[0] holds the top level and lists[i + 1] the classes of entry i. Their
// names fill the end of the top-level __all__, from index lists[0].size() on. If 190 top-level
// entries are found, "device" gets index 190 and "ws", the fourteenth, index 203; each top-level
// name that is not linked in moves them all down by one.
const std::vector<Submodule>& submodules() {
  // Each list is independent of the top level in content and order. ColumnDefinition and
  // QueryBuilder are listed under "database" alone, ZORVDatabasePool at the top alone, and
  // "gateway" puts ZORVRoute before ZORVRouter where the top level has them the other way round. A
  // class meant for both places must be added to both lists; it is still one type, as both modules
  // reach it through the same cell. Use each submodule name once: the child is stored as an
  // attribute of zorv under it, so a second entry would replace the first while __all__ listed
  // both.
  static const std::vector<Submodule> list = {
      {"device",
       {
           "ZORVDeviceControlModule", "ZORVDevice", "ZORVDeviceType", "ZORVDeviceStatus",
           "ZORVDeviceCapabilities", "ZORVDeviceHealthMetrics", "ZORVDeviceController", "ZORVDeviceConfig",
           "ZORVDeviceControlConfig", "ZORVDeviceSchedulingConfig", "ZORVNetworkDeviceInfo",
           "ZORVDiscoveryResult", "ZORVResourceRequest", "ZORVResourceAllocation", "ZORVRequestSlaClass",
           "ZORVResourceWeights", "ZORVAffinityRules", "ZORVResourcePool", "ZORVResourcePoolConfig",
           "ZORVResourcePoolStatistics", "ZORVResourcePoolManager", "ZORVConnectionPoolStatistics",
           "ZORVResourceScheduler", "ZORVDeviceScheduler", "ZORVSchedulingPolicy", "ZORVAllocationRecord",
           "ZORVAllocationRequest", "ZORVAllocationStatistics", "ZORVDeviceTypeStatistics",
           "ZORVSchedulingRecommendation", "ZORVSchedulingRecommendationType", "ZORVDeviceDiscoveryEngine",
       }},
      {"cache",
       {
           "ZORVCacheModule", "ZORVCacheManager", "ZORVCacheConfig", "ZORVCacheBackendType",
           "ZORVCachePolicy", "ZORVCacheStats", "ZORVCachedValue", "ZORVCacheEvent",
       }},
      {"fs",
       {
           "ZORVFileSystem",
       }},
      {"hooks",
       {
           "ZORVHookKind", "ZORVModulePhase", "ZORVHookEvent", "ZORVHookBus",
       }},
      {"observability",
       {
           "ZORVObservabilityModule", "ZORVObservabilityConfig", "ZORVObservabilityData",
           "ZORVMetricsRegistry", "ZORVTracer", "ZORVMetricType", "ZORVMetricConfig", "ZORVMetricSample",
           "ZORVMetric", "ZORVSystemMetricsCollector", "ZORVSystemMetrics", "ZORVCPUMetrics",
           "ZORVMemoryMetrics", "ZORVDiskMetrics", "ZORVNetworkMetrics",
       }},
      {"queue",
       {
           "ZORVQueueModule", "ZORVQueueConfig", "ZORVQueueManager", "ZORVQueueMessage", "ZORVQueueStats",
           "ZORVQueueBackendType", "ZORVRetryPolicy", "ZORVDeadLetterConfig",
       }},
      {"gateway",
       {
           "ZORVGateway", "ZORVGatewayConfig", "ZORVRoute", "ZORVRouter", "ZORVRateLimiter",
           "ZORVRateLimitConfig", "ZORVRateLimitStats", "ZORVSlidingWindowRateLimiter",
           "ZORVCircuitBreaker", "ZORVCircuitBreakerConfig", "ZORVCircuitBreakerState",
           "ZORVCircuitBreakerMetrics", "ZORVBackendServer", "ZORVLoadBalancerServerStats",
           "ZORVLoadBalancer", "ZORVLoadBalancerStrategy",
       }},
      {"service_mesh",
       {
           "ZORVServiceMesh", "ZORVServiceMeshConfig", "ZORVServiceDiscovery", "ZORVServiceInstance",
           "ZORVServiceStatus", "ZORVServiceMeshStats", "ZORVServiceEndpoint", "ZORVServiceHealthStatus",
           "ZORVHealthChecker", "ZORVHealthSummary", "ZORVHealthCheckType", "ZORVTrafficManager",
           "ZORVTrafficRoute", "ZORVMatchCriteria", "ZORVRouteAction", "ZORVWeightedDestination",
       }},
      {"auth",
       {
           "ZORVAuthModule", "ZORVAuthConfig", "ZORVJWTManager", "ZORVJWTClaims",
           "ZORVJWTValidationOptions", "ZORVSessionManager", "ZORVSession", "ZORVPermissionManager",
           "ZORVPermission", "ZORVRole", "ZORVOAuthManager", "ZORVOAuthToken", "ZORVOAuthUserInfo",
           "ZORVOAuthProvider", "ZORVJWTRevocationList", "ZORVRevokedTokenInfo",
       }},
      {"database",
       {
           "ZORVDatabaseConfig", "DatabaseType", "SslMode", "ZORVDBRow", "ZORVDBResult", "ColumnDefinition", "IndexDefinition",
           "ForeignKeyDefinition", "TableDefinition", "ComparisonOperator", "LogicalOperator", "Criteria",
           "JoinClause", "SortOrder", "Pagination", "QueryBuilder", "JoinType", "ZORVPyORMRepository",
       }},
      {"validation",
       {
           "ZORVValidationError", "ZORVValidationResult", "ZORVValidationSeverity", "ZORVValidatorBuilder",
           "ZORVValidationRunner", "ZORVSanitizer", "ZORVSanitizationConfig", "ZORVSchemaValidator",
           "ZORVValidationModule",
       }},
      {"protocol",
       {
           "ZORVProtocolManager", "ZORVProtocolType", "ZORVProtocolConfig", "ZORVProtocolStatus",
           "ZORVProtocolStats", "ZORVConnectionState", "ZORVConnectionStats", "ZORVProtocolHealth",
           "ZORVFrame", "ZORVFrameHeader", "ZORVFrameType", "ZORVConnectionInfo", "ZORVMessageFlags",
           "ZORVSecurityLevel", "ZORVFrameParser", "ZORVFrameBuilder",
       }},
      {"grpc",
       {
           "ZORVGrpcConfig", "ZORVGrpcStats", "ZORVGrpcServiceRegistryPy", "ZORVGrpcServerPy",
           "ZORVGrpcClientPy",
       }},
      {"ws",
       {
           "ZORVWSServerConfig", "ZORVWSEvent", "ZORVWSSessionInfo", "ZORVWSServerStats",
           "ZORVWSPythonHandler", "ZORVWSSessionManagerPy", "ZORVWSServerPy", "ZORVWSClientConfig",
           "ZORVWSClientStats", "ZORVWSClientPy",
       }},
  };
  // Returned by reference because init_zorv_module holds it through the whole build, first to look
  // up the cells and then to create the modules. An entry is never dropped for lack of classes:
  // when none of its names is linked in, the submodule is still created with an empty __all__, so
  // only the contents of a module depend on the build, not its presence. The lists are const and
  // shared by every caller, and an import that failed reads the same ones when it is tried again.
  return list;
}

}  // namespace zorv::py
