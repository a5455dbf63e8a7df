import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.auth.ZORVAuthConfig;
import org.junit.Test;

/** The authentication configuration, made and released once. */
public class AuthNativesTest {
  @Test
  public void newAndClose() {
    ZORVAuthConfig config = new ZORVAuthConfig();
    assertFalse(config.isClosed());
    config.close();
    config.close();
    assertTrue(config.isClosed());
  }
}
