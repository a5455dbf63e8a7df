import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertThrows;

import com.plaxen.zorv.servicemesh.ZORVServiceMesh;
import org.junit.Test;

/** Service mesh natives: Java creates no mesh. */
public class ServiceMeshNativesTest {
  @Test
  public void constructorChecksItsConfigurationAndReturnsZero() {
    NullPointerException e = assertThrows(NullPointerException.class, () -> ZORVServiceMesh.new0(0));
    assertEquals("ZORVServiceMeshConfig pointer is null", e.getMessage());
    assertEquals(0, ZORVServiceMesh.new0(1));
  }

  @Test
  public void freeIgnoresZero() {
    ZORVServiceMesh.free0(0);
  }
}
