import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.gateway.ZORVGateway;
import com.plaxen.zorv.gateway.ZORVGatewayConfig;
import org.junit.Test;

/** Gateway natives: the default configuration and a gateway, made and released. */
public class GatewayNativesTest {
  @Test
  public void nativesMakeDistinctHandlesAndFreeIgnoresZero() {
    long config = ZORVGatewayConfig.new0();
    long other = ZORVGatewayConfig.new0();
    assertNotEquals(0, config);
    assertNotEquals(config, other);
    ZORVGatewayConfig.free0(config);
    ZORVGatewayConfig.free0(other);
    ZORVGatewayConfig.free0(0);

    long gateway = ZORVGateway.new0();
    assertNotEquals(0, gateway);
    ZORVGateway.free0(gateway);
    ZORVGateway.free0(0);
  }

  @Test
  public void wrappersCloseOnce() {
    ZORVGatewayConfig config = new ZORVGatewayConfig();
    ZORVGateway gateway = new ZORVGateway();
    assertFalse(config.isClosed() || gateway.isClosed());
    gateway.close();
    gateway.close();
    config.close();
    assertTrue(gateway.isClosed() && config.isClosed());
    assertEquals(0, gateway.handle());
  }
}
