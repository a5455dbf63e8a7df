// Natives of ZORVServiceMesh. No native creates a service mesh: new0 checks
// its configuration handle and returns 0.
#include <memory>

#include "zorv/java/jni_frame.h"
#include "zorv/service_mesh/service_mesh.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jlong, servicemesh_ZORVServiceMesh_new0)(JNIEnv* env, jclass, jlong config) {
  return guarded([&]() -> jlong {
    if (!config) return null_handle(env, "ZORVServiceMeshConfig", jlong{0});
    return 0;
  });
}

// A service mesh handle is one shared reference to its mesh.
ZORV_JNI(void, servicemesh_ZORVServiceMesh_free0)(JNIEnv*, jclass, jlong mesh) {
  guarded([&] { release<std::shared_ptr<service_mesh::ServiceMesh>>(mesh); });
}
