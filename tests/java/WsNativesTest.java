import static org.junit.Assert.assertEquals;

import com.plaxen.zorv.ws.ZORVWSClient;
import com.plaxen.zorv.ws.ZORVWSServer;
import org.junit.Test;

/** WebSocket natives: Java creates neither a client nor a server. */
public class WsNativesTest {
  @Test
  public void constructorsReturnZero() {
    assertEquals(0, ZORVWSClient.new0());
    assertEquals(0, ZORVWSServer.new0());
  }

  @Test
  public void freeIgnoresWhatItIsGiven() {
    ZORVWSClient.free0(0);
    ZORVWSClient.free0(12345);
    ZORVWSServer.free0(-1);
  }
}
