import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.gateway.ZORVGateway;
import com.plaxen.zorv.gateway.ZORVGatewayConfig;
import org.junit.Test;

/** The default gateway configuration and a gateway, made and released once. */
public class GatewayNativesTest {
  @Test
  public void wrappersCloseOnce() {
    ZORVGatewayConfig config = new ZORVGatewayConfig();
    ZORVGateway gateway = new ZORVGateway();
    assertFalse(config.isClosed() || gateway.isClosed());
    gateway.close();
    gateway.close();
    config.close();
    assertTrue(gateway.isClosed() && config.isClosed());
  }
}
