import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertThrows;

import com.plaxen.zorv.auth.ZORVAuthConfig;
import com.plaxen.zorv.auth.ZORVAuthModule;
import com.plaxen.zorv.auth.ZORVJWTManager;
import org.junit.Test;

/** The authentication natives: configurations made and released, handle checks. */
public class AuthNativesTest {
  @Test
  public void configNewAndFree() {
    long handle = ZORVAuthConfig.new0();
    assertNotEquals(0L, handle);
    assertEquals(0L, ZORVAuthModule.new0(handle));
    ZORVAuthConfig.free0(handle);
    ZORVAuthConfig.free0(0);
    ZORVAuthModule.free0(0);
    ZORVAuthConfig config = new ZORVAuthConfig();
    config.close();
    config.close();
  }

  @Test
  public void zeroHandlesAreRefused() {
    NullPointerException e = assertThrows(NullPointerException.class, () -> ZORVAuthModule.new0(0));
    assertEquals("ZORVAuthConfig pointer is null", e.getMessage());
    e = assertThrows(NullPointerException.class, () -> ZORVJWTManager.validateToken(0, "t"));
    assertEquals("ZORVJWTManager pointer is null", e.getMessage());
    assertThrows(NullPointerException.class, () -> ZORVJWTManager.generateToken(0, "u", new String[0], new String[0]));
    assertFalse(ZORVJWTManager.validateToken(1, "anything"));
    assertNull(ZORVJWTManager.generateToken(1, "u", new String[0], new String[0]));
  }
}
