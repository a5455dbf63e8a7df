import static org.junit.Assert.assertEquals;

import com.plaxen.zorv.grpc.ZORVGrpcClient;
import com.plaxen.zorv.grpc.ZORVGrpcServer;
import com.plaxen.zorv.modulerpc.ZORVModuleRPC;
import com.plaxen.zorv.protocol.ZORVProtocolManager;
import org.junit.Test;

/** gRPC, protocol and module remote-call natives: Java creates none of these objects. */
public class MessagingNativesTest {
  @Test
  public void constructorsReturnZero() {
    assertEquals(0, ZORVGrpcClient.new0());
    assertEquals(0, ZORVGrpcServer.new0());
    assertEquals(0, ZORVProtocolManager.new0());
    assertEquals(0, ZORVModuleRPC.new0());
  }

  @Test
  public void freeIgnoresWhatItIsGiven() {
    ZORVGrpcClient.free0(0);
    ZORVGrpcClient.free0(12345);
    ZORVGrpcServer.free0(-1);
    ZORVProtocolManager.free0(99);
    ZORVModuleRPC.free0(0);
  }
}
