import com.plaxen.zorv.cache.ZORVCacheConfig;
import com.plaxen.zorv.cache.ZORVCacheModule;

// Must not compile: a program outside the package tries to give the library a handle of its own
// making, or to take one out of an object.
public final class Misuse {
  public static void main(String[] args) {
    ZORVCacheModule.get(123456L, "x");
    ZORVCacheModule.free0(123456L);
    try (ZORVCacheConfig config = new ZORVCacheConfig()) {
      System.out.println(config.handle());
    }
  }
}
